# cmake -DWORK_DIR=<empty folder> -P StreetmapResourcesTest.cmake
#
# The street map's resources on a second configure run: with nothing changed
# no file is written again (a written file regenerates its resource and
# relinks the program), a changed script is copied again, and the resource
# list names every file.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/StreetmapResources.cmake)

if(NOT WORK_DIR)
  message(FATAL_ERROR "WORK_DIR is not set")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
set(script_dir ${WORK_DIR}/javascript)
set(share_dir ${WORK_DIR}/share)
set(out ${WORK_DIR}/out)
file(WRITE ${script_dir}/OpenLayers.min.js "var OpenLayers = {};\n")
file(WRITE ${share_dir}/img/zoom-plus-mini.png "png")
file(WRITE ${share_dir}/theme/default/style.css "div {}\n")

set(outputs ${out}/openlayers.qrc ${out}/Resources/openlayers/OpenLayers.js
            ${out}/Resources/openlayers/img/zoom-plus-mini.png ${out}/Resources/openlayers/theme/default/style.css)

rangoram_streetmap_resources(${out} ${script_dir} ${share_dir})
file(READ ${out}/openlayers.qrc qrc)
foreach(f Resources/openlayers/OpenLayers.js Resources/openlayers/img/zoom-plus-mini.png
          Resources/openlayers/theme/default/style.css)
  string(FIND "${qrc}" "<file>${f}</file>" at)
  if(at LESS 0)
    message(FATAL_ERROR "The resource list does not name ${f}:\n${qrc}")
  endif()
endforeach()
if(EXISTS ${out}/Resources/openlayers/OpenLayers.min.js)
  message(FATAL_ERROR "The script is in the resources under its source name too")
endif()

# Every file dates from long ago (copies keep their source's time); a second
# run must leave the outputs so.
foreach(f ${outputs} ${script_dir}/OpenLayers.min.js ${share_dir}/img/zoom-plus-mini.png
          ${share_dir}/theme/default/style.css)
  execute_process(COMMAND touch -d @1000000000 ${f} RESULT_VARIABLE touched)
  if(NOT touched EQUAL 0)
    message(FATAL_ERROR "touch failed on ${f}")
  endif()
endforeach()
rangoram_streetmap_resources(${out} ${script_dir} ${share_dir})
foreach(f ${outputs})
  file(TIMESTAMP ${f} stamp "%s" UTC)
  if(NOT stamp STREQUAL "1000000000")
    message(FATAL_ERROR "${f} was written again although nothing changed")
  endif()
endforeach()

# A changed script reaches the resources.
file(WRITE ${script_dir}/OpenLayers.min.js "var OpenLayers = {version: 2};\n")
rangoram_streetmap_resources(${out} ${script_dir} ${share_dir})
file(READ ${out}/Resources/openlayers/OpenLayers.js copied)
if(NOT copied STREQUAL "var OpenLayers = {version: 2};\n")
  message(FATAL_ERROR "The changed script was not copied: ${copied}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
