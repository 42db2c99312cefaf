import { createRoot } from "react-dom/client";
import { App } from "./App";
import { watchPageVisibility } from "./pageVisibility";
import "./styles.css";

watchPageVisibility();
const root = document.getElementById("root");
if (root) createRoot(root).render(<App />);
