tvsim_add_test(writers_test
  ${CMAKE_CURRENT_LIST_DIR}/output_filter_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/text_output_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/multivariate_interface_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/tvdf_output_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/writer_failures_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/writer_format_test.cc
)
target_link_libraries(writers_test PRIVATE tvsim_test_fixtures)
