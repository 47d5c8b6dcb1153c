target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/assert.cc
  ${CMAKE_CURRENT_LIST_DIR}/message.cc
)
