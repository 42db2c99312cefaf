/** What shows before the page knows its first screen: the dashboard's dark background alone. */
export function BlankScreen() {
  return <div className="celebrate" />;
}
