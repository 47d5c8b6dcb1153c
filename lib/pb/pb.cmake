# ipc.proto is compiled into the build tree as pb/ipc.pb.{h,cc} so that code
# includes "pb/ipc.pb.h" (the build tree's lib directory is on tvsim's include
# path). The generated classes are part of tvsim and exported with it.
set(tvsim_pb_out ${CMAKE_CURRENT_BINARY_DIR}/pb)
if(TARGET protobuf::protoc)
  set(tvsim_protoc protobuf::protoc)
else()
  set(tvsim_protoc ${Protobuf_PROTOC_EXECUTABLE})
endif()
add_custom_command(
  OUTPUT ${tvsim_pb_out}/ipc.pb.cc ${tvsim_pb_out}/ipc.pb.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tvsim_pb_out}
  COMMAND ${tvsim_protoc} --cpp_out=${tvsim_pb_out} -I ${CMAKE_CURRENT_LIST_DIR}
          ${CMAKE_CURRENT_LIST_DIR}/ipc.proto
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/ipc.proto
  COMMENT "Generating pb/ipc.pb.h and pb/ipc.pb.cc"
  VERBATIM)
target_sources(tvsim PRIVATE ${tvsim_pb_out}/ipc.pb.cc ${tvsim_pb_out}/ipc.pb.h)
