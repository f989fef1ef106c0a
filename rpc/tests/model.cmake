# Tests of the data model (Model.thrift) and of the helpers that guard its readers.

# Every structure with every field set, written by Python's Thrift library: the round trip and
# the envelope tests read these.
set(model_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/model-fixtures)
set(model_fixture_stamp ${CMAKE_CURRENT_BINARY_DIR}/model-fixtures.stamp)
add_custom_command(
    OUTPUT ${model_fixture_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${model_fixture_dir}
    COMMAND ${PYTHON3_SYSTEM} ${CMAKE_CURRENT_SOURCE_DIR}/python/model_fixtures.py ${QV_RPC_GEN_PY_DIR}
            ${model_fixture_dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${model_fixture_stamp}
    DEPENDS ${py_stamp} ${CMAKE_CURRENT_SOURCE_DIR}/python/model_fixtures.py
    COMMENT "Writing model fixtures with python3-thrift"
    VERBATIM)
add_custom_target(qv-rpc-model-fixtures DEPENDS ${model_fixture_stamp})
add_dependencies(qv-rpc-model-fixtures qv-rpc-py)

qv_add_gtest(ModelTest
    SOURCES ModelWireTest.cpp ModelTextTest.cpp ModelRoundTripTest.cpp ResponseFieldsTest.cpp
    LIBS qv-rpc
    LABELS rpc
    TIMEOUT 60)
if(TARGET ModelTest)
    target_compile_definitions(ModelTest PRIVATE QV_MODEL_FIXTURE_DIR="${model_fixture_dir}")
    add_dependencies(ModelTest qv-rpc-model-fixtures)
endif()

qv_add_gtest(ProtocolLimitsTest SOURCES ProtocolLimitsTest.cpp LIBS qv-rpc LABELS rpc TIMEOUT 60)

add_executable(ModelInteropTool ModelInteropTool.cpp)
target_link_libraries(ModelInteropTool PRIVATE qv-rpc)
add_dependencies(ModelInteropTool qv-rpc-py)
add_test(NAME ModelPythonInterop
         COMMAND ${PYTHON3_SYSTEM} ${CMAKE_CURRENT_SOURCE_DIR}/python/check_model_interop.py
                 $<TARGET_FILE:ModelInteropTool> ${QV_RPC_GEN_PY_DIR})
set_tests_properties(ModelPythonInterop PROPERTIES TIMEOUT 60 LABELS rpc)
