// The entry of the agent: wires the start-up order and nothing else.
int main() {
  return 0;
}
