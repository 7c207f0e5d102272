// d2 platform facts: the one header that tests the compiler's platform macros.
// Every other file asks about capabilities (D2_HAS_*), never about the platform itself.
#pragma once

#if defined(__ANDROID__)
#define D2_PLATFORM_ANDROID 1
#define D2_PLATFORM_NAME "Android"
#define D2_HAS_JAVA_BRIDGE 1
#elif defined(__APPLE__)
#include <TargetConditionals.h>
#if TARGET_OS_IPHONE
#define D2_PLATFORM_IOS 1
#define D2_PLATFORM_NAME "iOS"
#else
#define D2_PLATFORM_MACOS 1
#define D2_PLATFORM_NAME "OSX"
#endif
#define D2_HAS_JAVA_BRIDGE 0
#elif defined(_WIN32)
#define D2_PLATFORM_WINDOWS 1
#define D2_PLATFORM_NAME "Windows"
#define D2_HAS_JAVA_BRIDGE 0
#elif defined(__linux__)
#define D2_PLATFORM_LINUX 1
#define D2_PLATFORM_NAME "Linux"
#define D2_HAS_JAVA_BRIDGE 0
#else
#error "d2: unsupported platform"
#endif

#if defined(D2_PLATFORM_LINUX) || defined(D2_PLATFORM_MACOS) || defined(D2_PLATFORM_ANDROID) ||              \
    defined(D2_PLATFORM_IOS)
#define D2_HAS_POSIX_FILES 1
#else
#define D2_HAS_POSIX_FILES 0
#endif
