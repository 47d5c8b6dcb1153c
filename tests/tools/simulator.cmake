# The simulator program run as a user runs it; each test program needs it built.
foreach(name simulator_command_line_test simulator_run_test simulator_stop_test)
  tvsim_add_test(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cc)
  add_dependencies(${name} tvsim_simulator)
endforeach()
