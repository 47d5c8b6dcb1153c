target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/interrupt.cc
)
