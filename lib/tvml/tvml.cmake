target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/edge.cc
  ${CMAKE_CURRENT_LIST_DIR}/instance.cc
  ${CMAKE_CURRENT_LIST_DIR}/module.cc
  ${CMAKE_CURRENT_LIST_DIR}/nearest_name.cc
  ${CMAKE_CURRENT_LIST_DIR}/numerical_configuration.cc
  ${CMAKE_CURRENT_LIST_DIR}/physical_quantity.cc
  ${CMAKE_CURRENT_LIST_DIR}/port.cc
  ${CMAKE_CURRENT_LIST_DIR}/tarvel_model.cc
  ${CMAKE_CURRENT_LIST_DIR}/time_discretization.cc
  ${CMAKE_CURRENT_LIST_DIR}/unit.cc
  ${CMAKE_CURRENT_LIST_DIR}/validator.cc
)
