target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sim_timer.cc
)
