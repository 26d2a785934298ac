# Headers that only POSIX systems have. mingw-w64 carries some of them and Microsoft's compiler none,
# so a source of ours that includes one outside the platform check (Q_OS_WIN, or a _posix.cpp file)
# would build with mingw-w64 and fail with MSVC. tolvan_write_posix_fence(DIR) writes, for each, a
# file of the same name into DIR that stops the compile; DIR goes first on the include path.

set(TOLVAN_POSIX_ONLY_HEADERS unistd.h pwd.h grp.h dirent.h dlfcn.h poll.h spawn.h termios.h
    sys/ioctl.h sys/wait.h sys/mman.h sys/resource.h sys/socket.h sys/un.h sys/utsname.h
    linux/fs.h linux/limits.h linux/types.h linux/magic.h)

function(tolvan_write_posix_fence dir)
    foreach(_h IN LISTS TOLVAN_POSIX_ONLY_HEADERS)
        set(_text "#error \"<${_h}> does not exist on Windows: keep POSIX-only code behind the platform check or in a _posix.cpp file\"\n")
        set(_old "")
        if(EXISTS "${dir}/${_h}")
            file(READ "${dir}/${_h}" _old)
        endif()
        if(NOT _old STREQUAL _text)
            file(WRITE "${dir}/${_h}" "${_text}")
        endif()
    endforeach()
endfunction()
