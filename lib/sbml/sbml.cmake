target_sources(tvsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/document_stream.cc
  ${CMAKE_CURRENT_LIST_DIR}/function_calls.cc
  ${CMAKE_CURRENT_LIST_DIR}/math_shape.cc
  ${CMAKE_CURRENT_LIST_DIR}/number_text.cc
  ${CMAKE_CURRENT_LIST_DIR}/ode_model.cc
  ${CMAKE_CURRENT_LIST_DIR}/ode_model_events.cc
  ${CMAKE_CURRENT_LIST_DIR}/ode_model_read.cc
  ${CMAKE_CURRENT_LIST_DIR}/ode_model_fill.cc
  ${CMAKE_CURRENT_LIST_DIR}/start_math.cc
  ${CMAKE_CURRENT_LIST_DIR}/stored_math.cc
)
