// The service's settings: the auth code and the machine's addresses.
namespace cpp config

exception ConfigException {
  1: i32 Code,
  2: string Description
}

service Config {
  map<string, string> GetAll() throws (1: ConfigException err),
  map<string, string> Info() throws (1: ConfigException err),
  void SetAll(1: map<string, string> settings) throws (1: ConfigException err)
}
