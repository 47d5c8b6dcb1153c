target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/element.cc
  ${CMAKE_CURRENT_LIST_DIR}/statement.cc
)
