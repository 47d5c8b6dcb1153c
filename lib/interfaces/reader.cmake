target_sources(tvsim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tvml2_interface.cc)
