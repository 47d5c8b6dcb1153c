add_executable(tvsim_simulator ${CMAKE_CURRENT_LIST_DIR}/simulator_main.cc
               ${CMAKE_CURRENT_LIST_DIR}/simulator_request.cc
               ${CMAKE_CURRENT_LIST_DIR}/model_files.cc)
# The pre-scan of a model's imports reads the file with libxml2 itself.
target_link_libraries(tvsim_simulator PRIVATE tvsim LibXml2::LibXml2)
# Installed beside the library, which it finds through its run path.
set_target_properties(tvsim_simulator PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS tvsim_simulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
target_compile_definitions(tvsim_simulator PRIVATE TVSIM_VERSION="${PROJECT_VERSION}")
