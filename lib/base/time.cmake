target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/time_span.cc
  ${CMAKE_CURRENT_LIST_DIR}/naming.cc
  ${CMAKE_CURRENT_LIST_DIR}/string.cc
  ${CMAKE_CURRENT_LIST_DIR}/thread_batch.cc
  ${CMAKE_CURRENT_LIST_DIR}/uuid_generator.cc
  ${CMAKE_CURRENT_LIST_DIR}/memory_usage.cc
)
