target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/base_xml_handler.cc
  ${CMAKE_CURRENT_LIST_DIR}/base_xml_parser.cc
  ${CMAKE_CURRENT_LIST_DIR}/cache_handler.cc
  ${CMAKE_CURRENT_LIST_DIR}/mathml2_handler.cc
  ${CMAKE_CURRENT_LIST_DIR}/sax_file.cc
)
