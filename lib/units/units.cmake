target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/checked_rational.cc
  ${CMAKE_CURRENT_LIST_DIR}/composed_unit.cc
  ${CMAKE_CURRENT_LIST_DIR}/derived_unit.cc
)
