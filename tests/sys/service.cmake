tvsim_add_test(sys_files_test ${CMAKE_CURRENT_LIST_DIR}/temporary_path_test.cc
               ${CMAKE_CURRENT_LIST_DIR}/pool_test.cc ${CMAKE_CURRENT_LIST_DIR}/beneath_test.cc
               ${CMAKE_CURRENT_LIST_DIR}/result_path_test.cc)
tvsim_add_test(sys_probe_test ${CMAKE_CURRENT_LIST_DIR}/probe_test.cc)
tvsim_add_test(sys_daemon_test ${CMAKE_CURRENT_LIST_DIR}/daemon_test.cc)
tvsim_add_test(sys_supervisor_test ${CMAKE_CURRENT_LIST_DIR}/simulation_supervisor_test.cc)
tvsim_add_test(sys_service_run_test ${CMAKE_CURRENT_LIST_DIR}/service_run_test.cc)
add_dependencies(sys_service_run_test tvsim_simulator tvsim_probe)
