add_executable(tvsim_demo ${CMAKE_CURRENT_LIST_DIR}/demo_main.cc)
target_link_libraries(tvsim_demo PRIVATE tvsim)
