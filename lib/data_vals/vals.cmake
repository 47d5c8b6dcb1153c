target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data_val.cc
  ${CMAKE_CURRENT_LIST_DIR}/data_val_factory.cc
  ${CMAKE_CURRENT_LIST_DIR}/data_val_history.cc
  ${CMAKE_CURRENT_LIST_DIR}/data_val_manager.cc
  ${CMAKE_CURRENT_LIST_DIR}/data_val_set.cc
)
