target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tvide_sim.cc
  ${CMAKE_CURRENT_LIST_DIR}/tvide_sim_init.cc
)
