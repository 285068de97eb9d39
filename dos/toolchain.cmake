# Cross build of the intro as a real-mode MS-DOS executable (16-bit code for a 386) with
# clang and ld.lld:
#   cmake -S . -B build-dos-obj -G Ninja -DCMAKE_TOOLCHAIN_FILE=dos/toolchain.cmake
# The top-level CMakeLists.txt then builds only the intro (dos/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(AURORA_DOS ON)

find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-14 REQUIRED)
find_program(CMAKE_ASM_COMPILER NAMES clang clang-14 REQUIRED)
find_program(DOS_LINKER NAMES ld.lld ld.lld-14 REQUIRED)
# The host's compiler, for the tool that writes the executable's header.
find_program(DOS_HOST_CXX NAMES c++ g++ clang++ REQUIRED)

# No C library and no C++ library on the target: the compiler's test programs are only
# compiled, and the few standard headers the intro uses come from dos/include.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(DOS_TARGET_FLAGS "-m16 -march=i386")
set(CMAKE_CXX_FLAGS_INIT
    "${DOS_TARGET_FLAGS} -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie \
-fno-stack-protector -fno-asynchronous-unwind-tables -fno-threadsafe-statics \
-ffunction-sections -fdata-sections -nostdinc -nostdinc++")
set(CMAKE_ASM_FLAGS_INIT "${DOS_TARGET_FLAGS}")
set(CMAKE_CXX_LINK_EXECUTABLE
    "${DOS_LINKER} -m elf_i386 --gc-sections <LINK_FLAGS> <OBJECTS> -o <TARGET>")
