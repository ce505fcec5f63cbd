# Helpers shared by the library, test and benchmark folders.

# The two library variants: the workbench build and the converter build compile
# the same sources; the converter build defines RANGORAM_CONVERTER_BUILD, which
# selects its own tables (library revision, data-type rows, lost-bytes counter).
set(RANGORAM_VARIANTS workbench converter)

function(rangoram_variant_definitions target variant)
  if(variant STREQUAL "converter")
    target_compile_definitions(${target} PUBLIC RANGORAM_CONVERTER_BUILD=1)
  endif()
endfunction()

# Name of the library target of a variant.
function(rangoram_library_name out variant)
  if(variant STREQUAL "converter")
    set(${out} research_converter PARENT_SCOPE)
  else()
    set(${out} research PARENT_SCOPE)
  endif()
endfunction()

# Sets OUT to the files of FILES whose text mentions RANGORAM_CONVERTER_BUILD
# or that include (as "research/...") such a file, directly or not.
function(rangoram_variant_specific_files out files)
  set(tainted "")
  foreach(f IN LISTS files)
    file(STRINGS ${f} lines REGEX "RANGORAM_CONVERTER_BUILD|^[ \t]*#[ \t]*include[ \t]*\"research/")
    set(incs "")
    foreach(line IN LISTS lines)
      if(line MATCHES "RANGORAM_CONVERTER_BUILD")
        list(APPEND tainted ${f})
      elseif(line MATCHES "#[ \t]*include[ \t]*\"(research/[^\"]+)\"")
        list(APPEND incs ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1})
      endif()
    endforeach()
    set(includes_of_${f} ${incs})
  endforeach()
  list(REMOVE_DUPLICATES tainted)
  # Spread the mark to includers until nothing changes.
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    foreach(f IN LISTS files)
      if(NOT f IN_LIST tainted)
        foreach(inc IN LISTS includes_of_${f})
          if(inc IN_LIST tainted)
            list(APPEND tainted ${f})
            set(changed TRUE)
            break()
          endif()
        endforeach()
      endif()
    endforeach()
  endwhile()
  set(${out} ${tainted} PARENT_SCOPE)
endfunction()
