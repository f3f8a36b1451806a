# The installed tree (cmake --install): one bundle folder whose "bin" holds
# the application, the camera extension it starts from its own folder and
# the simulated camera, with "lib" (the effect library), "Resources" and
# "translations" beside it, as ResourceLayout.cmake describes. The programs
# a user starts are linked from the prefix's bin.
set(veyra_bundle ${VEYRA_INSTALL_BUNDLE_DIR})
set(veyra_programs CorvanaVeyraController com.corvana.veyracontroller.camera-extension veyra-simulator)
foreach(program IN LISTS veyra_programs)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
    install(TARGETS ${program} RUNTIME DESTINATION ${veyra_bundle}/bin)
  endif()
endforeach()
if(TARGET camfx)
  install(TARGETS camfx LIBRARY DESTINATION ${veyra_bundle}/lib)
endif()
# The key setting of the sealed models beside the executables that load them.
install(FILES ${PROJECT_SOURCE_DIR}/deps/vxr/vxa/config/model_keys.json DESTINATION ${veyra_bundle}/bin)
# The resources as the build made them; the models folder stays the link to
# the installed models that the build tree has.
install(DIRECTORY ${VEYRA_APP_RESOURCES_DIR}/ DESTINATION ${veyra_bundle}/Resources)
install(DIRECTORY ${CMAKE_BINARY_DIR}/src/translations/ DESTINATION ${veyra_bundle}/translations)
foreach(program CorvanaVeyraController veyra-simulator)
  if(TARGET ${program})
    install(CODE "
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
      file(REMOVE \"\${link}\")
      file(CREATE_LINK \"../${veyra_bundle}/bin/${program}\" \"\${link}\" SYMBOLIC)
      message(STATUS \"Linking: \${link}\")")
  endif()
endforeach()
