target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/gsim_id.cc
  ${CMAKE_CURRENT_LIST_DIR}/sim_id_map.cc
)
