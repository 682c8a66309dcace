#pragma once
// The connection handshake. The engine's DriveHandshake reads the selected
// drive's identity and every parameter with retries (through the window's
// TryOnPort), probes the sensor polarity setting and publishes the shared
// values; this shows what each of its stages found in the parameter panel,
// the lists and the check boxes, gives the messages, and at its end enables
// both panels and starts the polling thread. Runs on the window's thread,
// without the bus lock: its callers start it only once every thread has ended.
//
// Its waits run the window's events. When the window starts closing during
// one of them, the handshake returns at once: no message, no further exchange.

class Form1;

class Handshake {
 public:
  explicit Handshake(Form1& form) : form_(form) {}
  // One run; returns when it has ended (success, a failure message, or the
  // window closing under it).
  void Run();

 private:
  Form1& form_;
};
