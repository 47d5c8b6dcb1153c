target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/writer_support.cc
  ${CMAKE_CURRENT_LIST_DIR}/output_filter.cc
  ${CMAKE_CURRENT_LIST_DIR}/binary_output_interface.cc
  ${CMAKE_CURRENT_LIST_DIR}/sequential_output_interface.cc
  ${CMAKE_CURRENT_LIST_DIR}/output_interface.cc
  ${CMAKE_CURRENT_LIST_DIR}/print_interface.cc
  ${CMAKE_CURRENT_LIST_DIR}/multivariate_interface.cc
)
