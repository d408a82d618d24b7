# Where the files that are not shipped keep theirs (INTO below): the test
# programs, fixtures and samples.
set(KORV_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)

# korv_split_debug(<target> [KEEP_SYMBOLS] [INTO <dir>])
# Moves a DLL's or program's debug information out of it, into <file>.debug
# beside it, or into <dir>/<target>.debug with INTO (for files that sit in an
# installation or a folder the tests list); a debug link names it for gdb.
#
# The DWARF sections are part of a MinGW image: Windows maps them with the
# rest, and Wine reads every section of an image whose sections are not
# page-aligned in the file into memory at each load, debug ones included. In a
# fixture that is two thirds of the bytes, in korvhost nine tenths; modules
# built by authors' compilers carry none (theirs go into a PDB).
#
# KEEP_SYMBOLS keeps the COFF symbol table (outside the image, never loaded),
# so that winedbg's stacks of a test program still name its functions; without
# it everything goes, as for the files the release ships. objcopy stamps the
# PE header with the time unless SOURCE_DATE_EPOCH says otherwise: the
# linker's fixed stamp, so that a rebuild gives the same bytes. A target is
# split once, whoever asks again.
function(korv_split_debug target)
  cmake_parse_arguments(S "KEEP_SYMBOLS" "INTO" "" ${ARGN})
  get_target_property(done ${target} KORV_DEBUG_SPLIT)
  if(done OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES KORV_DEBUG_SPLIT ON)
  set(strip --strip-all)
  if(S_KEEP_SYMBOLS)
    set(strip --strip-debug)
  endif()
  set(debug $<TARGET_FILE:${target}>.debug)
  if(S_INTO)
    file(MAKE_DIRECTORY ${S_INTO})
    set(debug ${S_INTO}/${target}.debug)
  endif()
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KORV_PE_TIMESTAMP} ${CMAKE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE:${target}> ${debug}
    COMMAND ${objcopy} ${strip} --add-gnu-debuglink=${debug} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# korv_split_debug_all(<dir> [KEEP_SYMBOLS] [INTO <dir>])
# The same for every DLL and program defined in a source folder's CMake files
# (those it includes count) that is not split yet.
function(korv_split_debug_all dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      korv_split_debug(${t} ${ARGN})
    endif()
  endforeach()
endfunction()
