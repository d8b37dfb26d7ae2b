#pragma once
// The Windows base types that our platform layer and the service code are
// written against, for COM and for service control alike.
// Wide strings are UTF-16 (char16_t): wchar_t is 32 bits wide here.

#include <cstddef>
#include <cstdint>

typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef int BOOL;
typedef void* HANDLE;
typedef void* LPVOID;
typedef std::size_t SIZE_T;
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#endif

// Accepted for the signatures' sake; its contents are ignored.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
