tvsim_add_test(ipc_proto_test ${CMAKE_CURRENT_LIST_DIR}/ipc_test.cc)
