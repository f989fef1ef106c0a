# Tests of the SM4 frame transports, the buffered transport factory and the null protocol.
qv_add_gtest(TSecurityTransportTest SOURCES TSecurityTransportTest.cpp LIBS varnock LABELS transport TIMEOUT 120)
# It encrypts and decrypts flat out, and so keeps a core busy.
qv_test_keeps_a_core_busy(TSecurityTransportTest)
qv_add_gtest(FrameBufferTest SOURCES FrameBufferTest.cpp LIBS varnock LABELS transport TIMEOUT 60)
qv_add_gtest(TNonblockingSecurityTransportTest SOURCES TNonblockingSecurityTransportTest.cpp LIBS varnock
             LABELS transport TIMEOUT 60)
qv_add_gtest(TCustomBufferedTransportFactoryTest SOURCES TCustomBufferedTransportFactoryTest.cpp LIBS varnock
             LABELS transport TIMEOUT 30)
qv_add_gtest(TNullProtocolTest SOURCES TNullProtocolTest.cpp LIBS varnock LABELS transport TIMEOUT 30)
