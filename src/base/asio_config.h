// Boost.Asio's configuration, fixed before anything else in every file of the build.
//
// CMake includes this header ahead of each file's own text. Asio decides some of its types from
// what was included before it (MinGW's <pthread.h>, which <mutex> and <thread> pull in, makes it
// take posix_thread instead of win_thread), and files that decide differently still share
// functions under one name, so a thread made as one type would be joined as the other. Deciding
// here removes the dependence on include order. Each object file also refers to a symbol named
// after the thread type it was compiled with, and only the build's own choice is defined
// (asio_config.cpp): a file compiled with another configuration fails to link.
#ifndef BRM_BASE_ASIO_CONFIG_H
#define BRM_BASE_ASIO_CONFIG_H

#include <boost/asio/detail/config.hpp>

#if !defined(BOOST_ASIO_HAS_THREADS)
#define BRM_ASIO_THREADS_CHOICE brm_asio_built_without_threads
#elif defined(BOOST_ASIO_HAS_PTHREADS)
#define BRM_ASIO_THREADS_CHOICE brm_asio_threads_are_posix_threads
#elif defined(BOOST_ASIO_WINDOWS)
#define BRM_ASIO_THREADS_CHOICE brm_asio_threads_are_windows_threads
#else
#define BRM_ASIO_THREADS_CHOICE brm_asio_threads_are_std_threads
#endif

extern "C" const char BRM_ASIO_THREADS_CHOICE;

namespace {
[[gnu::used]] const char* const brm_asio_threads_choice_of_this_file = &BRM_ASIO_THREADS_CHOICE;
}  // namespace

#endif  // BRM_BASE_ASIO_CONFIG_H
