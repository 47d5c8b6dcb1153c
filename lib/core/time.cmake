target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sim_cur_state.cc
)
