# The asset pack's key and IV are build settings: they come from the key file named by
# TOLVAN_PACK_KEY_FILE or, when none is given, from one made once in the build tree.
# The key reaches the program only through a header generated in the build tree.

set(_tolvan_key_file "${TOLVAN_PACK_KEY_FILE}")
if(NOT _tolvan_key_file)
    set(_tolvan_key_file "${CMAKE_BINARY_DIR}/pack.key")
    if(NOT EXISTS "${_tolvan_key_file}")
        # vcpkg's openssl port keeps the program among its tools.
        find_program(OPENSSL_PROGRAM openssl REQUIRED
                     HINTS "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/tools/openssl")
        # 32 key characters from 0x21..0x7E by rejection sampling, then 16 bytes of IV.
        set(_key "")
        while(TRUE)
            execute_process(COMMAND "${OPENSSL_PROGRAM}" rand -hex 128
                            OUTPUT_VARIABLE _hex OUTPUT_STRIP_TRAILING_WHITESPACE
                            COMMAND_ERROR_IS_FATAL ANY)
            string(LENGTH "${_hex}" _len)
            set(_pos 0)
            while(_pos LESS _len)
                string(SUBSTRING "${_hex}" ${_pos} 2 _byte)
                math(EXPR _value "0x${_byte}")
                # 94 printable characters; 188 = 2 * 94 keeps the draw unbiased.
                if(_value LESS 188)
                    math(EXPR _code "${_value} % 94 + 33")
                    string(ASCII ${_code} _char)
                    string(APPEND _key "${_char}")
                    string(LENGTH "${_key}" _klen)
                    if(_klen EQUAL 32)
                        break()
                    endif()
                endif()
                math(EXPR _pos "${_pos} + 2")
            endwhile()
            string(LENGTH "${_key}" _klen)
            if(_klen EQUAL 32)
                break()
            endif()
        endwhile()
        execute_process(COMMAND "${OPENSSL_PROGRAM}" rand -base64 16
                        OUTPUT_VARIABLE _iv OUTPUT_STRIP_TRAILING_WHITESPACE
                        COMMAND_ERROR_IS_FATAL ANY)
        file(WRITE "${_tolvan_key_file}" "${_key}\n${_iv}\n")
        file(CHMOD "${_tolvan_key_file}" PERMISSIONS OWNER_READ OWNER_WRITE)
        unset(_key)
    endif()
endif()
get_filename_component(TOLVAN_PACK_KEY_PATH "${_tolvan_key_file}" ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TOLVAN_PACK_KEY_PATH}")

# Header with the key as bytes and the IV as Base64; never printed.
file(READ "${TOLVAN_PACK_KEY_PATH}" _key_hex HEX)
string(REGEX MATCHALL ".." _key_bytes "${_key_hex}")
set(_line 0)
set(_key_array "")
set(_iv_text "")
foreach(_b IN LISTS _key_bytes)
    if(_b STREQUAL "0a")
        math(EXPR _line "${_line} + 1")
    elseif(_b STREQUAL "0d")
    elseif(_line EQUAL 0)
        string(APPEND _key_array "0x${_b}, ")
    elseif(_line EQUAL 1)
        math(EXPR _c "0x${_b}")
        string(ASCII ${_c} _ch)
        string(APPEND _iv_text "${_ch}")
    endif()
endforeach()
unset(_key_hex)
unset(_key_bytes)
set(TOLVAN_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
file(CONFIGURE OUTPUT "${TOLVAN_GENERATED_DIR}/tolvan/packkey.h" CONTENT [=[
// Generated at configure time from the build's key file. Do not commit.
#pragma once
namespace tolvan::buildkey {
inline constexpr unsigned char kKey[] = {@_key_array@};
inline constexpr char kIvBase64[] = "@_iv_text@";
} // namespace tolvan::buildkey
]=] @ONLY)
unset(_key_array)
