# Tests of the service layer: every method client to processor, the synchronous and concurrent
# clients against scripted peers, the processors, and Python's Thrift as an independent peer.
add_library(qv-rpc-service-test-support STATIC ServiceTestSupport.cpp)
target_link_libraries(qv-rpc-service-test-support PUBLIC qv-rpc varnock Threads::Threads)
target_include_directories(qv-rpc-service-test-support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

foreach(test ServiceCallTableTest SyncServiceClientTest ConcurrentServiceClientTest ServiceProcessorTest
             ServiceCallOverUsbTest)
    qv_add_gtest(${test} SOURCES ${test}.cpp LIBS qv-rpc-service-test-support LABELS rpc services TIMEOUT 60)
endforeach()

if(PYTHON3_SYSTEM)
    qv_add_gtest(ServiceInteropTest SOURCES ServiceInteropTest.cpp LIBS qv-rpc-service-test-support
                 LABELS rpc services interop TIMEOUT 60)
    target_compile_definitions(ServiceInteropTest PRIVATE
        QV_PYTHON3="${PYTHON3_SYSTEM}"
        QV_SERVICE_PEER="${CMAKE_CURRENT_SOURCE_DIR}/service_peer.py"
        QV_RPC_GEN_PY_DIR="${QV_RPC_GEN_PY_DIR}")
    add_dependencies(ServiceInteropTest qv-rpc-py)
endif()
