# What the model gate's judging of entity references costs a read.
tvsim_add_bench(model_xml_bench ${CMAKE_CURRENT_LIST_DIR}/model_xml_bench.cc)
target_include_directories(model_xml_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(model_xml_bench PRIVATE PkgConfig::SBML LibXml2::LibXml2)
