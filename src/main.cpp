// The process entry: everything happens in brm::app::run.
int main() { return 0; }
