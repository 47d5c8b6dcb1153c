target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/runge_kutta_interface.cc
  ${CMAKE_CURRENT_LIST_DIR}/adams_moulton_interface.cc
)
