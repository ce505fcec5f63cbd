# The library's folders, bottom to top, and the folders each one may include.
# Read by this folder's build and by the include-direction test
# (tests/cmake/ResearchFoldersTest.cmake): a folder names only folders listed
# before it, so the dependencies point one way, and an include into a folder
# not named here fails that test.
set(RESEARCH_FOLDERS
    runtime messages geometry config measurements data gridmap recording testdata
    comm device protocol zel devices)

set(RESEARCH_DEPENDS_runtime "")
set(RESEARCH_DEPENDS_messages runtime)
set(RESEARCH_DEPENDS_geometry runtime messages)
set(RESEARCH_DEPENDS_config runtime messages geometry)
set(RESEARCH_DEPENDS_measurements runtime messages geometry)
set(RESEARCH_DEPENDS_data runtime messages geometry config measurements)
set(RESEARCH_DEPENDS_gridmap runtime messages geometry data)
set(RESEARCH_DEPENDS_recording runtime messages geometry config measurements data gridmap)
set(RESEARCH_DEPENDS_testdata runtime messages geometry measurements data recording)
set(RESEARCH_DEPENDS_comm runtime messages config measurements)
set(RESEARCH_DEPENDS_device runtime messages config measurements data recording comm)
set(RESEARCH_DEPENDS_protocol runtime config measurements data comm device)
set(RESEARCH_DEPENDS_zel runtime messages geometry config measurements data comm device)
set(RESEARCH_DEPENDS_devices
    runtime messages geometry config measurements data recording testdata comm device protocol zel)

# What the converter links: the messages, their recording and the test data,
# none of the device side.
set(RESEARCH_CONVERTER_FOLDERS
    runtime messages geometry config measurements data gridmap recording testdata)
