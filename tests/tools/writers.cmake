# The result writers and the model readers' errors seen through the simulator program.
tvsim_add_test(writers_tools_test
  ${CMAKE_CURRENT_LIST_DIR}/writers_output_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/writers_errors_test.cc
)
add_dependencies(writers_tools_test tvsim_simulator)
# What the simulator says of models the translation refuses, how every output
# names a quantity, and what the help and the guide promise.
tvsim_add_test(model_messages_test ${CMAKE_CURRENT_LIST_DIR}/model_messages_test.cc)
add_dependencies(model_messages_test tvsim_simulator)
