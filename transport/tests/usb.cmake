# The USB and CUPS byte channels: devices, sockets and the ring between them.
qv_add_gtest(RingBufferTest SOURCES RingBufferTest.cpp LIBS varnock LABELS transport usb TIMEOUT 60)
qv_add_gtest(TNonblockingUsbSocketTest SOURCES TNonblockingUsbSocketTest.cpp LIBS varnock
             LABELS transport usb TIMEOUT 120)
# COST: about the seconds it takes, so that a parallel run starts it among the first.
set_tests_properties(TNonblockingUsbSocketTest PROPERTIES COST 12)
qv_add_gtest(TCupsDeviceTest SOURCES TCupsDeviceTest.cpp LIBS varnock LABELS transport usb TIMEOUT 60)
qv_add_gtest(TUsbDeviceTest SOURCES TUsbDeviceTest.cpp LIBS varnock LABELS transport usb TIMEOUT 60)
qv_add_gtest(TUSBSocketTest SOURCES TUSBSocketTest.cpp LIBS varnock LABELS transport usb TIMEOUT 60)
qv_add_gtest(TServerNonblockingUsbSocketTest SOURCES TServerNonblockingUsbSocketTest.cpp LIBS varnock
             LABELS transport usb TIMEOUT 120)
qv_add_gtest(TLibusbDeviceTest SOURCES TLibusbDeviceTest.cpp LIBS varnock PkgConfig::LIBUSB
             LABELS transport usb TIMEOUT 60)
qv_add_gtest(UsbFrameStackTest SOURCES UsbFrameStackTest.cpp LIBS varnock LABELS transport usb TIMEOUT 60)
