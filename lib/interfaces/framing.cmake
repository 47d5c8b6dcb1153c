target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pack.cc
  ${CMAKE_CURRENT_LIST_DIR}/channel.cc
)
