target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/attribute.cc
  ${CMAKE_CURRENT_LIST_DIR}/model_config.cc
  ${CMAKE_CURRENT_LIST_DIR}/model_handler.cc
  ${CMAKE_CURRENT_LIST_DIR}/model_reader.cc
  ${CMAKE_CURRENT_LIST_DIR}/model_xml.cc
)
