target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tvml_handler.cc
  ${CMAKE_CURRENT_LIST_DIR}/tvml_handler_definition.cc
  ${CMAKE_CURRENT_LIST_DIR}/tvml_handler_edge.cc
  ${CMAKE_CURRENT_LIST_DIR}/tvml_handler_import.cc
  ${CMAKE_CURRENT_LIST_DIR}/tvml_handler_module.cc
)
