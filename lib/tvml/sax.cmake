target_sources(tvsim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tvml_model_handler.cc)
