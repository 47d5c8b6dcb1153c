target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/temporary_path.cc
  ${CMAKE_CURRENT_LIST_DIR}/beneath.cc
  ${CMAKE_CURRENT_LIST_DIR}/child_process.cc
  ${CMAKE_CURRENT_LIST_DIR}/pool.cc
  ${CMAKE_CURRENT_LIST_DIR}/probe.cc
  ${CMAKE_CURRENT_LIST_DIR}/result_path.cc
  ${CMAKE_CURRENT_LIST_DIR}/daemon.cc
  ${CMAKE_CURRENT_LIST_DIR}/simulation_supervisor.cc
)
