# The street map's copy of OpenLayers 2 in the program's resources.
#
# rangoram_streetmap_resources(DIR SCRIPT_DIR SHARE_DIR) copies
# OpenLayers.min.js of SCRIPT_DIR (as OpenLayers.js), the images and the
# default theme's style of SHARE_DIR below DIR/Resources/openlayers, and
# writes DIR/openlayers.qrc naming every file below DIR/Resources. A file is
# written only when its content changed: configuring a built tree again
# regenerates no resource and relinks nothing.
function(rangoram_streetmap_resources dir script_dir share_dir)
  configure_file(${script_dir}/OpenLayers.min.js ${dir}/Resources/openlayers/OpenLayers.js COPYONLY)
  file(GLOB images ${share_dir}/img/*.png ${share_dir}/img/*.gif)
  file(COPY ${images} DESTINATION ${dir}/Resources/openlayers/img)
  file(COPY ${share_dir}/theme/default/style.css DESTINATION ${dir}/Resources/openlayers/theme/default)
  file(GLOB_RECURSE copied RELATIVE ${dir} ${dir}/Resources/*)
  list(SORT copied)
  set(files "")
  foreach(f ${copied})
    string(APPEND files "    <file>${f}</file>\n")
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/openlayers.qrc CONTENT
       "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n${files}  </qresource>\n</RCC>\n")
endfunction()
