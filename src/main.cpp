// The process entry: everything happens in brm::app::run.
#include "app/run.h"

int main() { return brm::app::run(); }
