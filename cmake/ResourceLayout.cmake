# Where each program finds its resources. Every program looks beside the
# folder of its executable: "<executable's folder>/../Resources" (built-in
# backgrounds, fonts, models, notices) and, for the application,
# "<executable's folder>/../translations". The camera extension tells the
# application where it runs, and the application names the extension's
# backgrounds and fonts in that folder; the effect library looks in the
# folder of the program that loaded it.
#
# The build tree keeps each program in a folder of its own: the
# application in build/src/main, whose resources are build/src/Resources,
# and the camera extension in build/camera-extension, whose resources are
# build/Resources. Both programs use the same files, so build/Resources is
# a link to build/src/Resources: one folder, which each program finds where
# it looks, and which its checks of where a file lies (by real path) see as
# its own. An installed tree keeps every program in one folder, "bin" of the
# bundle folder, beside one "Resources" and one "translations".
set(VEYRA_APP_RESOURCES_DIR ${CMAKE_BINARY_DIR}/src/Resources)
set(VEYRA_EXTENSION_RESOURCES_DIR ${CMAKE_BINARY_DIR}/Resources)
set(VEYRA_INSTALL_BUNDLE_DIR lib/corvana-veyra-controller)

file(MAKE_DIRECTORY ${VEYRA_APP_RESOURCES_DIR})
if(NOT IS_SYMLINK ${VEYRA_EXTENSION_RESOURCES_DIR})
  # An older build made a folder of links here.
  file(REMOVE_RECURSE ${VEYRA_EXTENSION_RESOURCES_DIR})
  file(CREATE_LINK src/Resources ${VEYRA_EXTENSION_RESOURCES_DIR} SYMBOLIC)
endif()
