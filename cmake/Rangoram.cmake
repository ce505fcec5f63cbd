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
