target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/percentage_interface.cc
  ${CMAKE_CURRENT_LIST_DIR}/progress_interface.cc
  ${CMAKE_CURRENT_LIST_DIR}/heartbeat_interface.cc
  ${CMAKE_CURRENT_LIST_DIR}/progress_socket_interface.cc
  ${CMAKE_CURRENT_LIST_DIR}/track_interface.cc
  ${CMAKE_CURRENT_LIST_DIR}/dot_export_interface.cc
)
