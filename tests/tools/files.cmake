# The files a simulator run reads and writes, seen through a shell.
tvsim_add_test(simulator_files_test ${CMAKE_CURRENT_LIST_DIR}/simulator_files_test.cc)
add_dependencies(simulator_files_test tvsim_simulator)
