add_executable(tvsim_simulator ${CMAKE_CURRENT_LIST_DIR}/simulator_main.cc
               ${CMAKE_CURRENT_LIST_DIR}/simulator_request.cc)
target_link_libraries(tvsim_simulator PRIVATE tvsim)
