# i686 Windows target with MinGW-w64 GCC: Debian's cross compilers on Linux,
# the shell's own compilers in an MSYS2 MINGW32 shell.
set(KORV_TRIPLE i686-w64-mingw32)
if(CMAKE_HOST_WIN32)
  set(CMAKE_C_COMPILER   gcc)
  set(CMAKE_CXX_COMPILER g++)
  set(CMAKE_RC_COMPILER  windres)
else()
  set(CMAKE_SYSTEM_NAME Windows)
  set(CMAKE_SYSTEM_PROCESSOR i686)
  # The Win32 thread model: the POSIX one links winpthreads into every DLL,
  # which registers each thread that first touches a C++ stream or locale and
  # does not give that memory back when the DLL is unloaded.
  set(CMAKE_C_COMPILER   ${KORV_TRIPLE}-gcc-win32)
  set(CMAKE_CXX_COMPILER ${KORV_TRIPLE}-g++-win32)
  set(CMAKE_RC_COMPILER  ${KORV_TRIPLE}-windres)
  set(CMAKE_FIND_ROOT_PATH /usr/${KORV_TRIPLE})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
endif()
# What the build expects the compiler to produce, checked in CMakeLists.txt.
set(KORV_TOOLCHAIN_POINTER_SIZE 4)
