add_executable(tvsim_probe ${CMAKE_CURRENT_LIST_DIR}/probe_main.cc)
target_link_libraries(tvsim_probe PRIVATE tvsim)
