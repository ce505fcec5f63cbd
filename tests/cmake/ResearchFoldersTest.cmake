# The library's folders keep their one-way dependencies: run as
#   cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch folder> -P ResearchFoldersTest.cmake
# It checks the checkout's research/ and, first, that the check itself finds
# each kind of fault in a small tree made under WORK_DIR.
cmake_minimum_required(VERSION 3.25)

# Sets OUT to the faults of the library tree ROOT (its research/ folder).
function(research_folder_faults root out)
  set(faults "")
  unset(RESEARCH_FOLDERS)
  include(${root}/research/Folders.cmake)
  # Nothing but the build files directly in research/.
  file(GLOB loose LIST_DIRECTORIES false RELATIVE ${root}/research ${root}/research/*)
  list(REMOVE_ITEM loose CMakeLists.txt README.md Folders.cmake)
  foreach(f IN LISTS loose)
    list(APPEND faults "research/${f} lies directly in research/")
  endforeach()
  # Every folder declared, every declared folder there.
  file(GLOB dirs LIST_DIRECTORIES true RELATIVE ${root}/research ${root}/research/*)
  foreach(d IN LISTS dirs)
    if(IS_DIRECTORY ${root}/research/${d} AND NOT d IN_LIST RESEARCH_FOLDERS)
      list(APPEND faults "research/${d}/ is not in RESEARCH_FOLDERS")
    endif()
  endforeach()
  # A folder names only folders below it.
  set(below "")
  foreach(folder IN LISTS RESEARCH_FOLDERS)
    if(NOT IS_DIRECTORY ${root}/research/${folder})
      list(APPEND faults "research/${folder}/ is declared but missing")
    endif()
    foreach(dep IN LISTS RESEARCH_DEPENDS_${folder})
      if(NOT dep IN_LIST below)
        list(APPEND faults "${folder} names ${dep}, which is not below it")
      endif()
    endforeach()
    list(APPEND below ${folder})
  endforeach()
  # Every include of the library names a file that is there, in its own
  # folder or in one the folder names.
  file(GLOB_RECURSE files RELATIVE ${root}/research ${root}/research/*.cpp ${root}/research/*.hpp)
  foreach(f IN LISTS files)
    string(REGEX MATCH "^[^/]+" folder "${f}")
    file(STRINGS ${root}/research/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"research/")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "\"research/([^\"/]+)/([^\"]+)\"")
        list(APPEND faults "research/${f}: ${line} names no folder")
        continue()
      endif()
      set(target ${CMAKE_MATCH_1})
      if(NOT EXISTS ${root}/research/${CMAKE_MATCH_1}/${CMAKE_MATCH_2})
        list(APPEND faults "research/${f}: ${line} names a missing file")
      elseif(NOT target STREQUAL folder AND NOT target IN_LIST RESEARCH_DEPENDS_${folder})
        list(APPEND faults "research/${f} includes research/${target}/${CMAKE_MATCH_2}: ${folder} may not include ${target}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()

# The check on a small tree with one fault of each kind.
set(tree ${WORK_DIR}/tree)
file(REMOVE_RECURSE ${tree})
file(WRITE ${tree}/research/Folders.cmake
     "set(RESEARCH_FOLDERS low high)\nset(RESEARCH_DEPENDS_low high)\nset(RESEARCH_DEPENDS_high low)\n")
file(WRITE ${tree}/research/Loose.cpp "")
file(WRITE ${tree}/research/low/A.hpp "#include \"research/high/B.hpp\"\n")
file(WRITE ${tree}/research/high/B.hpp "#include \"research/low/A.hpp\"\n#include \"research/low/Gone.hpp\"\n")
file(WRITE ${tree}/research/stray/C.hpp "#include \"research/C.hpp\"\n")
research_folder_faults(${tree} faults)
foreach(expected
    "research/Loose.cpp lies directly in research/"
    "research/stray/ is not in RESEARCH_FOLDERS"
    "low names high, which is not below it"
    "names a missing file"
    "names no folder")
  string(FIND "${faults}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The folder check missed: ${expected}\nIt found: ${faults}")
  endif()
endforeach()
# The same tree with the declarations in order: only the upward include.
file(WRITE ${tree}/research/Folders.cmake
     "set(RESEARCH_FOLDERS low high stray)\nset(RESEARCH_DEPENDS_low \"\")\nset(RESEARCH_DEPENDS_high low)\n")
file(REMOVE ${tree}/research/Loose.cpp ${tree}/research/stray/C.hpp ${tree}/research/high/B.hpp)
file(WRITE ${tree}/research/high/B.hpp "#include \"research/low/A.hpp\"\n")
research_folder_faults(${tree} faults)
if(NOT faults STREQUAL "research/low/A.hpp includes research/high/B.hpp: low may not include high")
  message(FATAL_ERROR "The folder check found: ${faults}")
endif()

research_folder_faults(${SOURCE_DIR} faults)
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "The library's folders break their dependencies:\n  ${text}")
endif()
message(STATUS "research/: every include follows the folders' dependencies")
