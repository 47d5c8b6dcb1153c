target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/definition.cc
  ${CMAKE_CURRENT_LIST_DIR}/implementation.cc
  ${CMAKE_CURRENT_LIST_DIR}/initial_value.cc
)
